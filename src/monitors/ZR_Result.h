// kv::ZR_Result: the result record of the monitors layer. This layer never
// throws to its callers: every failure comes back as ok == false with a
// non-zero code and a fixed English text; callers test ok before they use
// value and decide themselves whether the text is worth a log line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kv {

template <typename T = void>
struct ZR_Result {
    ZR_Result(bool ok, int32_t errorCode, std::string errorText)
        : errorText(std::move(errorText)), errorCode(errorCode), ok(ok)
    {
    }
    ZR_Result(bool ok, int32_t errorCode, std::string errorText, T value)
        : errorText(std::move(errorText)), errorCode(errorCode), ok(ok), value(std::move(value))
    {
    }

    std::string errorText;
    int32_t errorCode = 0;
    bool ok = false;
    // Meaningful only when ok; value-initialised otherwise.
    T value{};
};

template <>
struct ZR_Result<void> {
    ZR_Result(bool ok, int32_t errorCode, std::string errorText)
        : errorText(std::move(errorText)), errorCode(errorCode), ok(ok)
    {
    }

    std::string errorText;
    int32_t errorCode = 0;
    bool ok = false;
};

// (true, 0, "") and (false, code, text) in one word each.
inline ZR_Result<void> successResult() { return ZR_Result<void>(true, 0, std::string()); }
template <typename T>
ZR_Result<T> successResult(T value)
{
    return ZR_Result<T>(true, 0, std::string(), std::move(value));
}
template <typename T = void>
ZR_Result<T> failureResult(int32_t code, std::string text)
{
    return ZR_Result<T>(false, code, std::move(text));
}

} // namespace kv
