// Which received room addresses the communicator passes on.
#include "manager/core/ZR_IpcCommunicator.h"

#include <gtest/gtest.h>

TEST(RoomUrl, Table)
{
    struct {
        const char *url;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1", true},
        {"https://room.example.com/join?id=1&pin=2#top", true},
        {"HTTPS://Room.Example:443/", true},
        {"http://[::1]:8080/path", true},
        {"https://room.example/a%20b", true},
        {"https://room.example/p@th", true},
        {"", false},
        {"https://", false},
        {"https:///path", false},
        {"ftp://room.example/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://user@room.example/", false},
        {"https://user:pw@room.example/", false},
        {"https://room.example:/", false},
        {"https://room.example:99999/", false},
        {"https://room.example:80a/", false},
        {"https://room example/", false},
        {"https://room.example/a b", false},
        {"https://room.example/a%2", false},
        {"https://room.example/a%zz", false},
        {"https://room.example/\n", false},
        {"https://room.example/#a#b", false},
        {"https://[::1/", false},
        {"https://r\xc3\xb6om.example/", false},
        {" https://room.example/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(room_manager::isAcceptableRoomUrl(c.url), c.accepted) << c.url;
}
