// Owner of one reference to a layer object: released on destruction, never copied.
#pragma once

namespace d3d {

template <class T>
class ComPtr
{
public:
    ComPtr() = default;
    explicit ComPtr(T* ptr) : m_ptr(ptr) {}
    ~ComPtr() { reset(); }

    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    ComPtr(ComPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
        }
        return *this;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    // For an out-parameter: drops the reference held, then hands out the slot.
    T** receive()
    {
        reset();
        return &m_ptr;
    }

    void reset(T* ptr = nullptr)
    {
        T* old = m_ptr;
        m_ptr = ptr;
        if (old)
            old->release();
    }

    T* detach()
    {
        T* ptr = m_ptr;
        m_ptr = nullptr;
        return ptr;
    }

private:
    T* m_ptr = nullptr;
};

// Drops a raw reference and clears the pointer; null-safe.
template <class T>
void releaseAndClear(T*& object)
{
    T* old = object;
    object = nullptr;
    if (old)
        old->release();
}

} // namespace d3d
