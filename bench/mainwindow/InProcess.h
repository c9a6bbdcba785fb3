#pragma once

#include <QString>

// The measurements made inside a copy of the benchmark program, with the
// library window of the mainwindow library on the generated library in
// `home`. Each prints its figures and answers the exit status.
namespace InProcess {

// memory.scrolled.rss: the window showing the Library, paged through.
int measureWindowMemory(const QString& home);
// select.*: choosing a collection until its first screen of rows paints,
// beside the same rows read by plain SQLite into a bare table.
int measureSelection(const QString& home);

} // namespace InProcess
