#pragma once

#include <sys/resource.h>

// Lowers the process's descriptor limit while it lives, so that exactly
// `available` more descriptors can be opened; then EMFILE. Descriptors open
// already stay usable, and the limit goes back when it goes.
//
// A program that uses it links DescriptorLimit.cpp: with no descriptor
// left, UBSan's check of a call's dynamic type cannot work (it reads the
// object's type through a pipe it opens) and would fail every call it has
// not seen before, so while the limit is down those checks are passed over.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int available);
    ~DescriptorLimit() { restore(); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool isValid() const { return m_valid; }
    void restore();

private:
    rlimit m_saved{};
    bool m_valid = false;
};
