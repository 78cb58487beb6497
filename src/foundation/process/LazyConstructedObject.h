// utils::LazyConstructedObject<T>: room for one T that is constructed later, in
// place, plus an empty flag. Handles of started processes travel in these.
// The holder has no lock: callers guard it as they guard its owner.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace utils {

template <class T>
class LazyConstructedObject {
public:
    // A new holder is empty.
    LazyConstructedObject() noexcept = default;

    explicit LazyConstructedObject(const T &value) { construct(value); }
    explicit LazyConstructedObject(T &&value) { construct(std::move(value)); }

    // Copies the value when there is one; the copy of an empty holder is empty.
    LazyConstructedObject(const LazyConstructedObject &other)
    {
        if (!other.isEmpty())
            construct(*other.ptr());
    }
    LazyConstructedObject(LazyConstructedObject &&other) noexcept(
        std::is_nothrow_move_constructible<T>::value)
    {
        if (!other.isEmpty())
            construct(std::move(*other.ptr()));
    }
    LazyConstructedObject &operator=(const LazyConstructedObject &other)
    {
        if (this != &other) {
            if (other.isEmpty())
                reset();
            else
                construct(*other.ptr());
        }
        return *this;
    }
    LazyConstructedObject &operator=(LazyConstructedObject &&other) noexcept(
        std::is_nothrow_move_constructible<T>::value)
    {
        if (this != &other) {
            if (other.isEmpty())
                reset();
            else
                construct(std::move(*other.ptr()));
        }
        return *this;
    }
    ~LazyConstructedObject() { reset(); }

    // Constructs the value in place from the arguments; an earlier value is
    // destroyed first.
    template <class... Args>
    T &construct(Args &&...args)
    {
        reset();
        ::new (static_cast<void *>(storage)) T(std::forward<Args>(args)...);
        emptyFlag = 0;
        return *ptr();
    }

    // Destroys the value, if any; the holder is empty afterwards.
    void reset() noexcept
    {
        if (!isEmpty()) {
            ptr()->~T();
            emptyFlag = 1;
        }
    }

    bool isEmpty() const noexcept { return emptyFlag != 0; }
    bool hasValue() const noexcept { return emptyFlag == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    // The held value; throws std::runtime_error when the holder is empty.
    T &get()
    {
        if (isEmpty())
            throwEmpty();
        return *ptr();
    }
    const T &get() const
    {
        if (isEmpty())
            throwEmpty();
        return *ptr();
    }

    // The holder type's name as the run-time type information spells it.
    static const std::string &typeName()
    {
        static const std::string name = typeid(LazyConstructedObject<T>).name();
        return name;
    }

private:
    T *ptr() noexcept { return std::launder(reinterpret_cast<T *>(storage)); }
    const T *ptr() const noexcept { return std::launder(reinterpret_cast<const T *>(storage)); }

    [[noreturn]] static void throwEmpty()
    {
        throw std::runtime_error(typeName() + "::" + "get" + ": Attempt to access to empty object");
    }

    alignas(T) unsigned char storage[sizeof(T)];
    unsigned char emptyFlag = 1;
};

} // namespace utils
