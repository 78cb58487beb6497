// kv::Geometry: a rectangle in the coordinates of the virtual desktop, the
// shape every monitor area of the monitors layer is given in.
#pragma once

namespace kv {

template <typename T>
class Geometry {
public:
    Geometry() = default;
    Geometry(T x, T y, T width, T height) : x(x), y(y), width(width), height(height) {}
    Geometry(const Geometry &) = default;
    Geometry(Geometry &&) = default;
    Geometry &operator=(const Geometry &) = default;
    Geometry &operator=(Geometry &&) = default;
    virtual ~Geometry() = default;

    bool operator==(const Geometry &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool operator!=(const Geometry &other) const { return !(*this == other); }

    // Top-left corner (may be negative) and extent in pixels.
    T x{};
    T y{};
    T width{};
    T height{};
};

} // namespace kv
