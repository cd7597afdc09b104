#!/usr/bin/env python3
"""Runs scripts/check-includes.py on small temporary trees."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes.py")

# The layer graph of the small trees: the same shape as the real one.
CMAKE = textwrap.dedent("""\
    lx_add_layer(platform  DEPS Threads::Threads)
    lx_add_layer(tolvane   DEPS lx_platform)
    lx_add_layer(core      DEPS lx_tolvane)
    lx_add_layer(le        DEPS lx_core)
    lx_add_layer(records   DEPS lx_core)
    lx_add_layer(daemon    DEPS lx_le lx_records)
    # lx_add_layer(ghost DEPS lx_core)   (commented out: not a layer)
    """)

# A tree whose layering holds; each case adds or replaces files.
BASE = {
    "platform/object/Object.h": "#pragma once\n#include <memory>\n",
    "platform/format/Format.h": '#include "platform/object/Object.h"\n',
    "platform/log/Log.h": '#include "platform/format/Format.h"\n',
    "platform/assert/Assert.h": '#include "platform/log/Log.h"\n#include "platform/object/Object.h"\n',
    "platform/queue/Queue.h": '#include "platform/object/Object.h"\n#include "QueueImpl.h"\n',
    "platform/queue/QueueImpl.h": "#pragma once\n",
    "tolvane/Helpers.h": '#include "platform/queue/Queue.h"\n#include <gtest/gtest.h>\n',
    "core/LXManager.h": '#include "tolvane/Helpers.h"\n#include "platform/assert/Assert.h"\n',
    "core/LXManager.cpp": '#include "core/LXManager.h"\n#include "LXManager.h"\n#include <sys/socket.h>\n',
    "le/LXCentralManager.h": '#include "core/LXManager.h"\n',
    "records/LXDevice.h": "#include <core/LXManager.h>\n",
    "daemon/world/LEWorld.h": '#include "le/LXCentralManager.h"\n#include "records/LXDevice.h"\n',
    "tests/le/central_test.cpp": '#include "daemon/world/LEWorld.h"\n#include "tests/support/Fixture.h"\n',
    "tests/support/Fixture.h": '#include "daemon/world/LEWorld.h"\n',
    "docs/notes.h": '#include "daemon/world/LEWorld.h"\n',
    # Public headers: installed, included as <luxwire/...>, and part of their layer.
    "include/luxwire/Export.h": "#pragma once\n",
    "include/luxwire/Luxwire.h": "#include <luxwire/core/LXUUID.h>\n#include <luxwire/le/LXCentral.h>\n",
    "include/luxwire/platform/object/Ref.h": "#pragma once\n#include <luxwire/Export.h>\n",
    "include/luxwire/core/LXUUID.h": '#include <luxwire/Export.h>\n#include "luxwire/platform/object/Ref.h"\n',
    "include/luxwire/le/LXCentral.h": "#include <luxwire/core/LXUUID.h>\n",
    "core/LXUUID.cpp": '#include <luxwire/core/LXUUID.h>\n#include "core/LXManager.h"\n',
    "tests/core/uuid_test.cpp": "#include <luxwire/Luxwire.h>\n",
}


def run_on(files, cmake=CMAKE):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write(cmake)
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckIncludesTest(unittest.TestCase):
    def test_a_tree_that_only_includes_downward_passes(self):
        code, err = run_on(BASE)
        self.assertEqual(code, 0, err)

    def test_an_upward_include_fails_and_names_the_file_line_and_target(self):
        cases = [
            # (file, text, expected line in the report)
            ("core/LXPeer.h", '#pragma once\n#include "le/LXCentralManager.h"\n',
             "core/LXPeer.h:2: core includes le/LXCentralManager.h"),
            ("le/LXPeripheral.h", '#include "records/LXDevice.h"\n',
             "le/LXPeripheral.h:1: le includes records/LXDevice.h"),
            ("platform/queue/Source.cpp", '#include "tolvane/Helpers.h"\n',
             "platform/queue/Source.cpp:1: platform/queue includes tolvane/Helpers.h"),
            ("platform/object/Value.h", '#include "platform/format/Format.h"\n',
             "platform/object/Value.h:1: platform/object includes platform/format/Format.h"),
            ("platform/queue/Timer.h", '#include "platform/log/Log.h"\n',
             "platform/queue/Timer.h:1: platform/queue includes platform/log/Log.h"),
            ("core/LXUUID.cpp", '  #  include <le/LXCentralManager.h>\n',
             "core/LXUUID.cpp:1: core includes le/LXCentralManager.h"),
            ("core/sub/LXL2CAP.cpp", '#include "../../le/LXCentralManager.h"\n',
             "core/sub/LXL2CAP.cpp:1: core includes le/LXCentralManager.h"),
            ("le/LXScan.cpp", '#include "daemon/world/LEWorld.h"\n',
             "le/LXScan.cpp:1: le includes daemon/world/LEWorld.h"),
            ("records/LXRecord.cpp", '#include "tests/support/Fixture.h"\n',
             "records/LXRecord.cpp:1: records includes tests/support/Fixture.h (not a layer)"),
            ("include/luxwire/core/LXPeer.h", "#include <luxwire/le/LXCentral.h>\n",
             "include/luxwire/core/LXPeer.h:1: core includes include/luxwire/le/LXCentral.h"),
            ("core/LXPeer.cpp", "#include <luxwire/le/LXCentral.h>\n",
             "core/LXPeer.cpp:1: core includes include/luxwire/le/LXCentral.h"),
            ("le/LXScan.h", "#include <luxwire/Luxwire.h>\n",
             "le/LXScan.h:1: le includes include/luxwire/Luxwire.h (not a layer)"),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel=rel):
                code, err = run_on({**BASE, rel: text})
                self.assertEqual(code, 1, err)
                self.assertIn(expected, err)
                self.assertIn("1 include(s) against the layering", err)

    def test_a_public_header_that_includes_an_internal_one_fails(self):
        # Only include/luxwire/ is installed: an internal header, even of a lower layer or of
        # its own, would be missing for an application.
        cases = [
            ('#include "core/LXManager.h"\n', "core/LXManager.h"),
            ('#include "platform/queue/QueueImpl.h"\n', "platform/queue/QueueImpl.h"),
            ('#include "../../../le/LXCentralManager.h"\n', "le/LXCentralManager.h"),
        ]
        for text, internal in cases:
            with self.subTest(internal=internal):
                code, err = run_on({**BASE, "include/luxwire/le/LXPeripheral.h": text})
                self.assertEqual(code, 1, err)
                self.assertIn(f"include/luxwire/le/LXPeripheral.h:1: the public header includes {internal}, "
                              "which is internal", err)

    def test_the_layer_graph_comes_from_the_build(self):
        # A layer added to CMakeLists.txt is checked at once, both ways.
        cmake = CMAKE + "lx_add_layer(classic DEPS lx_core)\n"
        code, err = run_on({**BASE, "classic/LXClassic.h": '#include "core/LXManager.h"\n'}, cmake)
        self.assertEqual(code, 0, err)
        code, err = run_on({**BASE, "core/LXPipe.h": '#include "classic/LXClassic.h"\n',
                            "classic/LXClassic.h": "#pragma once\n"}, cmake)
        self.assertEqual(code, 1, err)
        self.assertIn("core/LXPipe.h:1: core includes classic/LXClassic.h", err)
        # A commented-out layer is no layer: including it from a layer fails.
        code, err = run_on({**BASE, "ghost/Ghost.h": "#pragma once\n",
                            "core/LXGhost.h": '#include "ghost/Ghost.h"\n'})
        self.assertEqual(code, 1, err)

    def test_a_platform_folder_outside_the_list_is_refused(self):
        code, err = run_on({**BASE, "platform/newthing/Thing.h": "#pragma once\n"})
        self.assertEqual(code, 1, err)
        self.assertIn("platform/newthing is not in the platform folder list", err)

    def test_a_broken_layer_graph_is_a_setup_error(self):
        for cmake in ["project(x)\n", "lx_add_layer(core DEPS lx_nowhere)\n",
                      "lx_add_layer(a DEPS lx_b)\nlx_add_layer(b DEPS lx_a)\n"]:
            with self.subTest(cmake=cmake):
                code, err = run_on(BASE, cmake)
                self.assertEqual(code, 2, err)
                self.assertIn("check-includes:", err)


if __name__ == "__main__":
    unittest.main()
