#pragma once

#include <QString>

// Assertions of the networking library. A failed one is a programming error:
// it raises an OGException (NSInternalInconsistencyException) whose reason is
// "Assertion failed: " followed by the message, or the condition text when no
// message is given.
[[noreturn]] void AssertFailed(const char* function, const char* file, int line, const char* condition,
                               const QString& message = {});
// "Class %@ forgot to implement abstract method %@".
[[noreturn]] void AssertAbstractMethodFailed(const QString& className, const QString& method);

#define MYAssert(condition, ...)                                                                                       \
    do {                                                                                                               \
        if (!(condition)) [[unlikely]]                                                                                 \
            AssertFailed(__func__, __FILE__, __LINE__, #condition __VA_OPT__(, ) __VA_ARGS__);                         \
    } while (0)
