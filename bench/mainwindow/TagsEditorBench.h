#pragma once

#include <QString>

// tagseditor.counts: the metadata window's tags module, sorted by item count,
// from its creation until its list is drawn; beside the same counts read by
// plain SQLite. Prints its figures and answers the exit status.
int measureTagsEditorCounts(const QString& home);
