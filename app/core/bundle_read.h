// Reading a file within a budget, for every file a user hands the program (saved measurements,
// recordings): only a regular file is opened (a symlink to one too), so that a FIFO, a device or
// a socket is refused at once instead of blocking or reading without end, and its size is
// checked against the budget before a byte is read.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

namespace bundle_read {

// path opened for reading when it is a regular file of at most budget bytes: its descriptor
// (the caller closes it) and *size; -1 with *why ("is a FIFO, not a regular file", "is missing",
// "is 209715200 bytes, over its budget of 131072") otherwise.
int OpenRegularFile(const QString &path, std::int64_t budget, std::int64_t *size, std::string *why);

// The whole of a regular file of at most budget bytes; false with *why as above. A file that
// grows while it is read is still read no further than its budget.
bool ReadRegularFile(const QString &path, std::int64_t budget, QByteArray *bytes, std::string *why);

// Whether anything, even a dangling symlink, is at path.
bool Exists(const QString &path);

}  // namespace bundle_read
