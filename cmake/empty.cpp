// Anchor source for the shared library; its content comes from the layer archives.
