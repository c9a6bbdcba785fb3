#pragma once

struct sqlite3;

// The SQL functions and collations through which the SQLite store evaluates
// predicates and sorts exactly as memory does:
//   vn_cmp(op, options, lhs, rhs)   Comparison::compare, 0 or 1, never NULL
//   vn_custom(selector, lhs, rhs)   a registered CustomComparison, 0 or 1
//   COLLATE vn_ci                   case-insensitive (full Unicode folding)
//   COLLATE vn_natural              case-insensitive, digit runs by value
namespace objectstore::SqliteFunctions {

int registerAll(sqlite3* db);

} // namespace objectstore::SqliteFunctions
