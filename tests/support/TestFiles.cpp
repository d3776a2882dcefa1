/*
 * Gives tests a temporary directory, whole-file reads and writes, permission bits and a cap on
 * file size. Problems are reported through EXPECT macros, so the test is marked failed but runs
 * on. FileSizeLimit changes the whole process, so nested ones must end in reverse order.
 */
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>

#include <csignal>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
    EXPECT_TRUE(dir_.isValid());
}

std::string ScratchDir::Path(const std::string& name) const {
    return dir_.path().toStdString() + "/" + name;
}

std::string ScratchDir::Listing() const {
    // Hidden and System also list dot files and special files.
    const auto names =
        QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    return names.join(' ').toStdString();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    EXPECT_TRUE(out.good()) << path;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned PermissionBits(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type: 0100600 becomes 0600.
    return st.st_mode & 07777;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    // Only the soft limit changes, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // By default this signal would end the process instead of letting the write fail.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler_);
}
