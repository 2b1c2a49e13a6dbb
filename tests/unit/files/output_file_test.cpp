// The one writer every saver goes through: a name that something other than a
// regular file takes by the time the file is complete is left alone.
#include "files/output_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "support/taken_targets.h"

namespace orvane {
namespace {

TEST(LibraryOutputFile, ANameTakenBeforeTheCommitIsLeftAloneAndTheFileGoes) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-output-file-" + std::to_string(::getpid()));
    for (const test::TakenTarget &target : test::takenTargets()) {
        SCOPED_TRACE(target.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string name = (dir / "out.bin").string();
        OutputFile file;
        ASSERT_TRUE(file.create(name.c_str()));
        ASSERT_TRUE(file.write("data", 4));
        ASSERT_TRUE(file.finish());
        ASSERT_TRUE(target.make(name));  // appears while the file was written
        const auto before = std::distance(std::filesystem::directory_iterator(dir), {}) - 1;  // less the temporary
        const auto type = std::filesystem::symlink_status(name).type();
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(std::filesystem::symlink_status(name).type(), type);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), before);
        // Taken from the start, the name gets no temporary file at all.
        OutputFile late;
        EXPECT_FALSE(late.create(name.c_str()));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), before);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane
