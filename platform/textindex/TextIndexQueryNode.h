#pragma once

#include <QString>
#include <vector>

// One node of a parsed query (TextIndexQuery): a piece of folded text to
// find, or an operator over its children. Text nodes are non-empty; a
// phrase holds at least one space, a word none.
struct TextIndexQueryNode
{
    enum Kind { Text, And, Or, Not };
    Kind kind = Text;
    QString text;
    bool phrase = false;
    std::vector<TextIndexQueryNode> children;
};
