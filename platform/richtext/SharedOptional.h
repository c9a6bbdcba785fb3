#pragma once

#include <memory>
#include <optional>

// An optional value that copies share until one of them is changed: the
// large, rarely differing parts of text attributes (paragraph styles,
// attachments), so that a long text's runs stay small and copying them is
// cheap. Reads like std::optional; comparison is by value.
template <typename T> class SharedOptional
{
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(const T& value) : m_value(std::make_shared<T>(value)) {}
    SharedOptional(T&& value) : m_value(std::make_shared<T>(std::move(value))) {}
    SharedOptional(const std::optional<T>& value)
    {
        if (value)
            m_value = std::make_shared<T>(*value);
    }

    SharedOptional& operator=(std::nullopt_t)
    {
        m_value.reset();
        return *this;
    }

    bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return has_value(); }
    void reset() { m_value.reset(); }

    const T& operator*() const { return *m_value; }
    const T* operator->() const { return m_value.get(); }
    // Changing the value through these first gives this copy a value of its own.
    T& operator*() { return *detached(); }
    T* operator->() { return detached(); }
    T value_or(const T& fallback) const { return m_value ? *m_value : fallback; }
    std::optional<T> toOptional() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    bool operator==(const SharedOptional& other) const
    {
        if (m_value == other.m_value)
            return true;
        return m_value && other.m_value && *m_value == *other.m_value;
    }
    bool operator==(const std::optional<T>& other) const
    {
        return has_value() == other.has_value() && (!m_value || *m_value == *other);
    }

private:
    T* detached()
    {
        if (m_value && m_value.use_count() > 1)
            m_value = std::make_shared<T>(*m_value);
        return m_value.get();
    }

    std::shared_ptr<T> m_value;
};
