/*
 * Numbers the four rules for what a delete does across a relationship.
 */
#pragma once

namespace objectstore {

enum class DeleteRule { NoAction = 0, Nullify = 1, Cascade = 2, Deny = 3 };

} // namespace objectstore
