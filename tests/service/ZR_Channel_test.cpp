/*
 * Tests ZR_Channel, a message channel whose queue shows up as a file under /dev/shm: its generated
 * and given names, how turnOn and turnOff create and remove the queue and its file permissions,
 * and the error texts of failing calls. Sends go by the target's name, carry the sender's name
 * with the payload, and are checked against the target's maximum message size. A forked child
 * shows two processes talking through two channels. The helpers unwrap low_level::Result values
 * and record a non-fatal failure, so each test goes on after one call fails.
 */
#include "service/ZR_Channel.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The tests compare whole error strings, so any change to the channel's error wording must also be
// made in these prefixes.
const std::string sendPrefix = "ZR_Channel::sendTo: send call failed because: ";
const std::string receivePrefix = "ZR_Channel::receive: receive call failed because: ";
const std::string turnOnPrefix = "ZR_Channel::turnOn: could not create message queue because of: ";

// A queue's name maps to a file of the same name under /dev/shm, which lets the tests stat it and
// check that it exists.
std::string shmPath(std::string_view name)
{
    return "/dev/shm/" + std::string(name);
}

template <typename T>
std::string errorOf(const low_level::Result<T> &result)
{
    // When the result holds a value, a placeholder stands in for the error, so a failed comparison
    // shows that the call succeeded.
    return result ? std::string("<no error>") : result.error();
}

std::uint64_t sent(const low_level::Result<std::uint64_t> &result)
{
    EXPECT_TRUE(result.hasValue()) << errorOf(result);
    // Returning 0 on failure lets the test go on, and the caller's own comparison of the count
    // then fails as well.
    return result ? result.value() : 0;
}

ZR_Channel::Received received(const low_level::Result<ZR_Channel::Received> &result)
{
    EXPECT_TRUE(result.hasValue()) << errorOf(result);
    return result ? result.value() : ZR_Channel::Received{};
}

} // namespace

TEST(ZR_Channel, RandomNamesComeFromTheSystemAndCarryThePid)
{
    const std::string pid = std::to_string(getpid());
    ZR_Channel a("", 4, 64);
    ZR_Channel b("", 4, 64);
    for (std::string_view name : {a.name(), b.name()}) {
        // A generated name is 63 lowercase letters and digits followed by the decimal pid, so pid
        // 4321 gives a name 67 characters long.
        ASSERT_EQ(name.size(), 63 + pid.size());
        EXPECT_EQ(name.substr(0, 63).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"),
                  std::string_view::npos)
            << name;
        EXPECT_EQ(name.substr(63), pid);
    }
    // Same thread, same second: still two different names.
    EXPECT_NE(a.name(), b.name());
    ZR_Channel named("given-name", 1, 1);
    EXPECT_EQ(named.name(), "given-name");
}

TEST(ZR_Channel, QueueIsPrivateToItsUserAndRemovedOnce)
{
    // With the umask cleared, a 0600 mode can only come from the channel itself and not from the
    // process umask.
    const mode_t saved = umask(0);
    ZR_Channel channel("", 4, 64);
    EXPECT_TRUE(channel.isTurnedOff());
    EXPECT_EQ(channel.turnOn(), std::nullopt);
    // The umask is put back right after turnOn, so the rest of the test runs under the process's
    // usual umask.
    umask(saved);
    EXPECT_FALSE(channel.isTurnedOff());
    struct stat st {};
    ASSERT_EQ(stat(shmPath(channel.name()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    channel.turnOff();
    EXPECT_TRUE(channel.isTurnedOff());
    EXPECT_FALSE(testsupport::fileExists(shmPath(channel.name())));
    // A second turnOff finds no queue to remove and leaves the channel off.
    channel.turnOff(); // nothing left to do
    EXPECT_TRUE(channel.isTurnedOff());
    // A channel that is off can still send; receiving needs its name.
    EXPECT_EQ(errorOf(channel.receive(zr::span<char>())), receivePrefix + "No such file or directory");
    // Turned on again: a new queue under the same name.
    ASSERT_EQ(channel.turnOn(), std::nullopt);
    ZR_Channel sender("s", 1, 1);
    // sendTo takes the target's name, a data pointer and a length, and returns the payload's byte
    // count without the header.
    ASSERT_EQ(sent(sender.sendTo(std::string(channel.name()), "again", 5)), 5u);
    std::vector<char> buffer(8);
    EXPECT_EQ(received(channel.receive(buffer)).count, 5u);
    EXPECT_EQ(std::string(buffer.data(), 5), "again");
}

TEST(ZR_Channel, DestructionRemovesTheName)
{
    std::string path;
    {
        ZR_Channel channel("", 2, 32);
        ASSERT_EQ(channel.turnOn(), std::nullopt);
        path = shmPath(channel.name());
        EXPECT_TRUE(testsupport::fileExists(path));
    }
    EXPECT_FALSE(testsupport::fileExists(path));
}

TEST(ZR_Channel, NameCollisionFailsAndLeavesTheOtherQueue)
{
    ZR_Channel first("", 4, 256);
    ASSERT_EQ(first.turnOn(), std::nullopt);
    // This channel reuses the first one's name, so its turnOn finds the queue that already exists.
    ZR_Channel second(std::string(first.name()), 4, 256);
    EXPECT_EQ(second.turnOn(), turnOnPrefix + "File exists");
    EXPECT_TRUE(second.isTurnedOff());
    // A second turnOn of the same channel meets its own name.
    EXPECT_EQ(first.turnOn(), turnOnPrefix + "File exists");

    // The first channel's queue still works.
    ZR_Channel sender("", 1, 1);
    ASSERT_EQ(sent(sender.sendTo(std::string(first.name()), "hi", 2)), 2u);
    std::vector<char> buffer(16);
    const auto r = received(first.receive(buffer));
    // The receiver learns the sender's name from the message itself, not from the queue.
    EXPECT_EQ(r.sender, sender.name());
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(std::string(buffer.data(), 2), "hi");
}

TEST(ZR_Channel, ReceiveBeforeTurnOnFails)
{
    ZR_Channel channel("", 4, 64);
    std::vector<char> buffer(8);
    EXPECT_EQ(errorOf(channel.receive(buffer)), receivePrefix + "No such file or directory");
}

TEST(ZR_Channel, SendToMissingQueueFailsAtOnce)
{
    ZR_Channel channel("", 4, 64);
    EXPECT_EQ(errorOf(channel.sendTo("no-such-kestrova-queue", "x", 1)), sendPrefix + "No such file or directory");
}

TEST(ZR_Channel, MessageSizeLimit)
{
    constexpr std::uint64_t maxSize = 100;
    ZR_Channel target("", 4, maxSize);
    ASSERT_EQ(target.turnOn(), std::nullopt);
    ZR_Channel sender("abc", 1, 1);
    // 16 + 3 (name) + 81 (payload) = 100 bytes: fits exactly.
    const std::string payload(81, 'p');
    EXPECT_EQ(sent(sender.sendTo(std::string(target.name()), payload.data(), payload.size())), 81u);
    // One more payload byte gives 16 + 3 + 82 = 101, so sendTo refuses it before sending, and the
    // error names both sizes.
    const std::string tooLong(82, 'p');
    EXPECT_EQ(errorOf(sender.sendTo(std::string(target.name()), tooLong.data(), tooLong.size())),
              sendPrefix + "message of 101 bytes exceeds the queue's maximum message size of 100");
    std::vector<char> buffer(200);
    const auto r = received(target.receive(buffer));
    EXPECT_EQ(r.sender, "abc");
    EXPECT_EQ(r.count, 81u);
    EXPECT_EQ(std::string(buffer.data(), 81), payload);
}

TEST(ZR_Channel, ShortBufferNamesBothSizesAndConsumesTheMessage)
{
    ZR_Channel target("", 4, 256);
    ASSERT_EQ(target.turnOn(), std::nullopt);
    ZR_Channel sender("", 1, 1);
    const std::string to(target.name());
    ASSERT_EQ(sent(sender.sendTo(to, "0123456789", 10)), 10u);
    ASSERT_EQ(sent(sender.sendTo(to, zr::span<const char>("abc", 3))), 3u);
    std::vector<char> small(4);
    // The 10-byte message does not fit the 4-byte buffer, so receive fails, yet that message is
    // still taken off the queue.
    const std::string error = errorOf(target.receive(small));
    EXPECT_EQ(error.rfind(receivePrefix, 0), 0u) << error;
    EXPECT_NE(error.find("::Deserialize:Could not De-serialize object from the buffer to smaller span. "
                         "Expected span_size=10, buf provided span_size=4"),
              std::string::npos)
        << error;
    // The next message is the second one.
    const auto r = received(target.receive(small));
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(std::string(small.data(), 3), "abc");
    // An empty payload.
    ASSERT_EQ(sent(sender.sendTo(to, nullptr, 0)), 0u);
    EXPECT_EQ(received(target.receive(zr::span<char>())).count, 0u);
}

TEST(ZR_Channel, FullQueueDoesNotBlockForever)
{
    ZR_Channel target("", 1, 256);
    ASSERT_EQ(target.turnOn(), std::nullopt);
    ZR_Channel sender("", 1, 1);
    // The target's queue holds one message and nothing reads it here, so without this timeout the
    // second send would wait indefinitely.
    sender.setSendTimeout(std::chrono::milliseconds(100));
    ASSERT_EQ(sent(sender.sendTo(std::string(target.name()), "a", 1)), 1u);
    EXPECT_EQ(errorOf(sender.sendTo(std::string(target.name()), "b", 1)), sendPrefix + "the message queue is full");
    std::vector<char> buffer(8);
    EXPECT_EQ(received(target.receive(buffer)).count, 1u);
    EXPECT_EQ(buffer[0], 'a');
}

TEST(ZR_Channel, TwoProcessesTalk)
{
    ZR_Channel parent("", 8, 256);
    ASSERT_EQ(parent.turnOn(), std::nullopt);
    const std::string parentName(parent.name());
    // The name is made before fork, so both processes know the child's queue name without
    // exchanging it.
    const std::string childName = ZR_Channel::randomName() + "c";
    // The pipe tells the parent when the child's queue exists, so the stat and the sends below do
    // not race its turnOn.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        int code = 0;
        {
            ZR_Channel mine(childName, 8, 256);
            if (mine.turnOn())
                _exit(10);
            if (write(ready[1], "r", 1) != 1)
                _exit(11);
            const auto hello = mine.sendTo(parentName, "hello", 5);
            if (!hello)
                code = 12;
            std::vector<char> buffer(128);
            const auto got = mine.receive(buffer);
            if (!got)
                code = 13;
            else {
                const auto &r = got.value();
                // The reply joins the sender's name and the payload, so the parent expects its own
                // name followed by ":ping".
                std::string reply = r.sender + ":" + std::string(buffer.data(), r.count);
                const auto back = mine.sendTo(parentName, reply.data(), reply.size());
                if (!back)
                    code = 14;
            }
        }
        _exit(code);
    }
    close(ready[1]);
    char c = 0;
    // This read blocks until the child writes after its turnOn succeeds; a child that exits
    // earlier closes the pipe, and the read returns 0.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    // The other process's queue is private to the user.
    struct stat st {};
    ASSERT_EQ(stat(shmPath(childName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<char> buffer(128);
    auto r = received(parent.receive(buffer));
    EXPECT_EQ(r.sender, childName);
    EXPECT_EQ(std::string(buffer.data(), r.count), "hello");
    ASSERT_EQ(sent(parent.sendTo(childName, "ping", 4)), 4u);
    r = received(parent.receive(buffer));
    EXPECT_EQ(r.sender, childName);
    EXPECT_EQ(std::string(buffer.data(), r.count), parentName + ":ping");

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's channel removed its name when it went.
    EXPECT_FALSE(testsupport::fileExists(shmPath(childName)));
    // With the child's queue gone, a send to its name fails at once.
    EXPECT_EQ(errorOf(parent.sendTo(childName, "x", 1)), sendPrefix + "No such file or directory");
}
