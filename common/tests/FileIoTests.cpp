/*
 * Checks FileIo's positioned reads and writes, the errno they leave, and the ownership rules of
 * FileDescriptor. Each test gets a new empty file, open for reading and writing as _fd until
 * TearDown closes it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/FileIo.h"
#include "tests/support/TestSupport.h"

namespace Velloran {
namespace {

class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        _fd = ::open((_dir.Path() / "f").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(_fd, 0);
    }
    void TearDown() override { ::close(_fd); }
    Testing::TempDir _dir{"fileio"};
    int _fd = -1;
};

TEST_F(FileIoTest, WritesAtAnOffsetAndReadsBackFewerOnlyAtTheEnd) {
    // The second half is written first, into an empty file, so an implementation that ignored the
    // offset would not produce "hello world".
    ASSERT_TRUE(FileIo::WriteAt(_fd, "world", 5, 6));
    ASSERT_TRUE(FileIo::WriteAt(_fd, "hello ", 6, 0));
    std::string text(11, '\0');
    EXPECT_EQ(FileIo::ReadAt(_fd, text.data(), text.size(), 0), 11);
    EXPECT_EQ(text, "hello world");
    std::string tail(10, '\0');
    // Ten bytes are asked for, but only 11 - 6 = 5 remain.
    EXPECT_EQ(FileIo::ReadAt(_fd, tail.data(), tail.size(), 6), 5);
    EXPECT_EQ(tail.substr(0, 5), "world");
    // Starting past the end is a plain end of file, not an error.
    EXPECT_EQ(FileIo::ReadAt(_fd, tail.data(), tail.size(), 100), 0);
}

TEST_F(FileIoTest, FailuresLeaveErrno) {
    char byte = 0;
    // Cleared so that an EBADF left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(FileIo::ReadAt(-1, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    const int readOnly = ::open((_dir.Path() / "f").c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    errno = 0;
    EXPECT_FALSE(FileIo::WriteAt(readOnly, "x", 1, 0));
    EXPECT_EQ(errno, EBADF);
    ::close(readOnly);
}

// Asks the kernel, not the owner object: F_GETFD fails once the number is closed.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST_F(FileIoTest, DescriptorIsClosedOnceByItsLastOwner) {
    const int fd = ::open((_dir.Path() / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        FileIo::FileDescriptor first(fd);
        FileIo::FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.IsOpen());
        EXPECT_EQ(second.Get(), fd);
        FileIo::FileDescriptor third;
        third = std::move(second);
        // Two moves have passed the number on, and none of the emptied owners may have closed it.
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST_F(FileIoTest, DescriptorCloseReportsFailure) {
    FileIo::FileDescriptor unopened;
    EXPECT_TRUE(unopened.Close());
    const int fd = ::dup(_fd);
    ASSERT_GE(fd, 0);
    ::close(fd);  // closed behind the owner's back: close() fails
    FileIo::FileDescriptor stale(fd);
    errno = 0;
    EXPECT_FALSE(stale.Close());
    EXPECT_EQ(errno, EBADF);
    // Even a failed Close gives up the number, which could by then belong to another file.
    EXPECT_FALSE(stale.IsOpen());
}

}  // namespace
}  // namespace Velloran
