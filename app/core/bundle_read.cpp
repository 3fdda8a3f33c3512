/*
 * Opens and reads files by path under a byte budget, reporting each refusal as a phrase that can
 * follow the file's name. The reader goes through the opener, which tests the path first and then
 * the descriptor it got, and it closes that descriptor itself on success and failure alike.
 */
#include "app/core/bundle_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace bundle_read {
namespace {

std::string NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    return "is not a regular file";
}

}  // namespace

// lstat looks at the link itself, so a symlink whose target is gone still counts.
bool Exists(const QString &path) {
    struct stat st{};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

int OpenRegularFile(const QString &path, std::int64_t budget, std::int64_t *size, std::string *why) {
    const QByteArray local = QFile::encodeName(path);
    // Looked at before it is opened: opening a device or a FIFO can block or act on it.
    struct stat st{};
    // stat follows symlinks, so ENOENT covers both an absent path and a dangling link; Exists
    // tells them apart.
    if (stat(local.constData(), &st) != 0) {
        *why = errno == ENOENT ? (Exists(path) ? "is a symlink to nothing" : "is missing")
                               : std::string("cannot be read: ") + std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = NotRegular(st.st_mode);
        return -1;
    }
    // O_NONBLOCK: should it have been swapped for a FIFO meanwhile, the open still returns.
    const int fd = open(local.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        return -1;
    }
    // The path may name another file since stat, so type and size are taken again from the
    // descriptor, which stays on one file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = NotRegular(st.st_mode);
        close(fd);
        return -1;
    }
    if (st.st_size > budget) {
        *why = "is " + std::to_string(st.st_size) + " bytes, over its budget of " +
               std::to_string(budget);
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *size = st.st_size;
    return fd;
}

bool ReadRegularFile(const QString &path, std::int64_t budget, QByteArray *bytes, std::string *why) {
    std::int64_t size = 0;
    const int fd = OpenRegularFile(path, budget, &size, why);
    if (fd < 0) return false;
    // One byte more than the budget shows a file that grew past it.
    bytes->resize(static_cast<qsizetype>(size < budget ? size + 1 : budget + 1));
    qsizetype got = 0;
    bool ok = true;
    while (got < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + got, static_cast<size_t>(bytes->size() - got));
        // A signal arrived before any byte was read; got is unchanged, so the same read is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("cannot be read: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        got += n;
    }
    close(fd);
    if (!ok) return false;
    // Only possible when size equalled the budget: with both 100, the buffer holds 101 bytes and
    // filling it proves growth.
    if (got > budget) {
        *why = "grew past its budget of " + std::to_string(budget) + " bytes while it was read";
        return false;
    }
    // Drops the unused tail: an unchanged 40-byte file was given 41 bytes and ends at 40.
    bytes->resize(got);
    return true;
}

}  // namespace bundle_read
