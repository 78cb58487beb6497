// The shared vocabulary of the monitors layer: geometry and result records.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <type_traits>
#include <vector>

#include "monitors/Monitor.h"
#include "monitors/ZR_IMonitorsManager.h"

using G = kv::Geometry<long>;

TEST(MonitorTypes, GeometryEqualityAndCopies)
{
    static_assert(std::has_virtual_destructor_v<G>);
    static_assert(std::is_same_v<kv::Monitor::MonitorGeometryValueType, long> && sizeof(long) == 8);
    static_assert(std::is_same_v<kv::Monitor::MonitorIndexType, uint16_t>);
    EXPECT_EQ(G(), G(0, 0, 0, 0));
    EXPECT_NE(G(1, 2, 3, 4), G(1, 2, 3, 5));
    EXPECT_NE(G(1, 2, 3, 4), G(0, 2, 3, 4));
    EXPECT_NE(G(1, 2, 3, 4), G(1, 0, 3, 4));
    EXPECT_NE(G(1, 2, 3, 4), G(1, 2, 0, 4));
    const G original(-3000000000L, 5, 7, 9);
    G copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.x, -3000000000L);
    EXPECT_EQ(copy.height, 9);
}

TEST(MonitorTypes, OrientationAndStateValues)
{
    EXPECT_EQ(kv::Monitor::Landscape, 0);
    EXPECT_EQ(kv::Monitor::Portrait, 1);
    EXPECT_EQ(kv::Monitor::InvertedLandscape, 2);
    EXPECT_EQ(kv::Monitor::InvertedPortrait, 3);
    EXPECT_EQ(kv::ZR_IMonitorsManager::TurnedOn, 0);
    EXPECT_EQ(kv::ZR_IMonitorsManager::LowPower, 1);
    EXPECT_EQ(kv::ZR_IMonitorsManager::TurnedOff, 2);
}

TEST(MonitorTypes, ResultRecords)
{
    const kv::ZR_Result<void> ok(true, 0, "");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.errorCode, 0);
    EXPECT_EQ(ok.errorText, "");
    const auto success = kv::successResult();
    EXPECT_TRUE(success.ok);
    EXPECT_EQ(success.errorCode, 0);
    EXPECT_EQ(success.errorText, "");

    // A failure carries the value-initialised value.
    const auto failedList = kv::failureResult<std::list<std::weak_ptr<kv::Monitor>>>(1, "no");
    EXPECT_FALSE(failedList.ok);
    EXPECT_EQ(failedList.errorCode, 1);
    EXPECT_EQ(failedList.errorText, "no");
    EXPECT_TRUE(failedList.value.empty());
    EXPECT_EQ(kv::failureResult<int32_t>(-3, "x").value, 0);
    EXPECT_TRUE(kv::failureResult<std::weak_ptr<kv::Monitor>>(1, "x").value.expired());
    EXPECT_TRUE(kv::failureResult<std::vector<kv::Monitor::DeviceResolution>>(-1, "x").value.empty());
    const auto resolution = kv::failureResult<kv::Monitor::DeviceResolution>(-2, "x").value;
    EXPECT_EQ(resolution.width, 0);
    EXPECT_EQ(resolution.height, 0);
    EXPECT_EQ(kv::failureResult<kv::ZR_IMonitorsManager::MonitorsState>(1, "x").value,
              kv::ZR_IMonitorsManager::TurnedOn);

    // A result holding a weak pointer does not keep the object alive.
    auto object = std::make_shared<int>(3);
    kv::ZR_Result<std::weak_ptr<int>> held(true, 0, "");
    held.value = object;
    object.reset();
    EXPECT_TRUE(held.value.expired());
}
