#pragma once
// The change list of a daemon-side merge of sessions: each differing field is taken from the
// newer copy and, when the line that prints them is written, adds "<field>: <old> -> <new>"
// (joined by the utility library's appender).
#include <string>

#include "tolvane/Printers.h"

struct LXSessionMergeChanges {
  bool print = false;
  bool changed = false;
  std::string text;
  tolvane::SeparatorState separator;

  template <class T, class Same, class Show>
  void merge(const char* field, T& mine, const T& theirs, Same same, Show show) {
    if (same(mine, theirs)) return;
    changed = true;
    if (print) tolvane::appendSeparatedF(text, separator, "%s: %@ -> %@", field, show(mine), show(theirs));
    mine = theirs;
  }
};
