// zr::span: a non-owning view of a contiguous sequence (pointer and element
// count, dynamic extent). Arguments, environment lists and message payloads are
// passed around in it. The viewed storage must outlive the span.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zr {

template <class T>
class span;

namespace span_detail {

template <class>
struct isSpan : std::false_type {};
template <class U>
struct isSpan<span<U>> : std::true_type {};

template <class>
struct isStdArray : std::false_type {};
template <class U, std::size_t N>
struct isStdArray<std::array<U, N>> : std::true_type {};

template <class C, class T, class = void>
struct isCompatibleContainer : std::false_type {};

// A container whose data() yields elements that a span of T may view
// (T itself, or const T for a container of T) and that has a size().
template <class C, class T>
struct isCompatibleContainer<
    C, T,
    std::void_t<decltype(std::data(std::declval<C &>())), decltype(std::size(std::declval<C &>()))>>
    : std::bool_constant<!isSpan<std::remove_cv_t<C>>::value && !std::is_array<C>::value &&
                         std::is_convertible<std::remove_pointer_t<decltype(std::data(
                                                 std::declval<C &>()))> (*)[],
                                             T (*)[]>::value> {};

} // namespace span_detail

template <class T>
class span {
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using pointer = T *;
    using const_pointer = const T *;
    using reference = T &;
    using const_reference = const T &;
    using iterator = T *;
    using reverse_iterator = std::reverse_iterator<iterator>;

    constexpr span() noexcept = default;
    constexpr span(pointer first, size_type count) noexcept : ptr(first), count(count) {}
    constexpr span(pointer first, pointer last) noexcept
        : ptr(first), count(static_cast<size_type>(last - first))
    {
    }
    template <std::size_t N>
    constexpr span(element_type (&array)[N]) noexcept : ptr(array), count(N)
    {
    }
    template <class Container,
              std::enable_if_t<span_detail::isCompatibleContainer<Container, T>::value, int> = 0>
    constexpr span(Container &container) noexcept(noexcept(std::data(container)))
        : ptr(std::data(container)), count(std::size(container))
    {
    }
    template <class Container,
              std::enable_if_t<span_detail::isCompatibleContainer<const Container, T>::value, int> = 0>
    constexpr span(const Container &container) noexcept(noexcept(std::data(container)))
        : ptr(std::data(container)), count(std::size(container))
    {
    }
    // span<U> -> span<const U> (and other qualification conversions).
    template <class U, std::enable_if_t<!std::is_same<U, T>::value &&
                                            std::is_convertible<U (*)[], T (*)[]>::value,
                                        int> = 0>
    constexpr span(const span<U> &other) noexcept : ptr(other.data()), count(other.size())
    {
    }

    constexpr span(const span &) noexcept = default;
    constexpr span &operator=(const span &) noexcept = default;

    constexpr pointer data() const noexcept { return ptr; }
    constexpr size_type size() const noexcept { return count; }
    constexpr size_type size_bytes() const noexcept { return count * sizeof(T); }
    constexpr bool empty() const noexcept { return count == 0; }

    constexpr reference operator[](size_type index) const { return ptr[index]; }
    reference at(size_type index) const
    {
        if (index >= count)
            throw std::out_of_range("zr::span::at: index out of range");
        return ptr[index];
    }
    constexpr reference front() const { return ptr[0]; }
    constexpr reference back() const { return ptr[count - 1]; }

    constexpr iterator begin() const noexcept { return ptr; }
    constexpr iterator end() const noexcept { return ptr + count; }
    constexpr reverse_iterator rbegin() const noexcept { return reverse_iterator(end()); }
    constexpr reverse_iterator rend() const noexcept { return reverse_iterator(begin()); }

    constexpr span first(size_type n) const { return span(ptr, n); }
    constexpr span last(size_type n) const { return span(ptr + (count - n), n); }
    // The elements from offset on, at most n of them (all of them by default).
    constexpr span subspan(size_type offset, size_type n = static_cast<size_type>(-1)) const
    {
        const size_type rest = count - offset;
        return span(ptr + offset, n < rest ? n : rest);
    }

private:
    pointer ptr = nullptr;
    size_type count = 0;
};

template <class T, std::size_t N>
span(T (&)[N]) -> span<T>;
template <class Container>
span(Container &) -> span<std::remove_pointer_t<decltype(std::data(std::declval<Container &>()))>>;
template <class Container>
span(const Container &)
    -> span<std::remove_pointer_t<decltype(std::data(std::declval<const Container &>()))>>;

} // namespace zr
