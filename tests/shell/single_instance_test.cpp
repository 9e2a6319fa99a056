/*
 * Plays both launches of an application inside one test process: the first acquire becomes primary
 * and holds an object, a later one with the same identifier and directory signals it and gets
 * none. The listener is installed before the second acquire, which waits for its acknowledgement.
 * The last test covers how the runtime directory is chosen.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include "shell/single_instance.hpp"
#include "support/app_process.hpp"

namespace vc::shell {
namespace {

TEST(SingleInstance, SecondLaunchAsksTheFirstToPresent) {
    test::TempDir dir;
    auto [first_outcome, first] = SingleInstance::acquire("com.tamsolv.desktop", dir.path());
    ASSERT_EQ(first_outcome, SingleInstance::Outcome::Primary);
    ASSERT_TRUE(first);
    auto presented = std::make_shared<std::promise<void>>();
    std::atomic<int> requests{0};
    first->listen([&requests, presented] {
        // fetch_add returns the old value, so only the first request fulfils the promise; a second
        // set_value would throw. Further requests still raise the counter checked below.
        if (requests.fetch_add(1) == 0) presented->set_value();
    });

    auto [second_outcome, second] = SingleInstance::acquire("com.tamsolv.desktop", dir.path());
    EXPECT_EQ(second_outcome, SingleInstance::Outcome::Secondary);
    EXPECT_FALSE(second);
    // acquire() of the second returns only after the first acknowledged the request.
    presented->get_future().get();
    EXPECT_EQ(requests.load(), 1);

    // Another identifier is another application.
    auto [other_outcome, other] = SingleInstance::acquire("org.example.other", dir.path());
    EXPECT_EQ(other_outcome, SingleInstance::Outcome::Primary);
}

TEST(SingleInstance, LockIsReleasedWithTheFirstProcess) {
    test::TempDir dir;
    {
        // The object lives only to the end of this block; its destruction frees the lock for the
        // next acquire.
        auto [outcome, first] = SingleInstance::acquire("com.tamsolv.desktop", dir.path());
        ASSERT_EQ(outcome, SingleInstance::Outcome::Primary);
    }
    auto [outcome, again] = SingleInstance::acquire("com.tamsolv.desktop", dir.path());
    EXPECT_EQ(outcome, SingleInstance::Outcome::Primary);
}

TEST(SingleInstance, RuntimeDirectory) {
    test::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(SingleInstance::runtime_dir(), dir.path());
    // A runtime directory others can write to is not used for the lock.
    chmod(dir.path().c_str(), 0777);
    EXPECT_NE(SingleInstance::runtime_dir(), dir.path());
    unsetenv("XDG_RUNTIME_DIR");
    const std::string fallback = SingleInstance::runtime_dir();
    ASSERT_FALSE(fallback.empty());
    struct stat st {};
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    // The mask drops the file type bits, and the exact match means that any access for group or
    // others fails.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

}  // namespace
}  // namespace vc::shell
