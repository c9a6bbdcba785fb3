#pragma once

class OGStackView;
class QWidget;

// Feeds an OGStackView its rows, top to bottom. The data source owns the
// rows' lifetimes: the stack holds a row as its child while it shows it and
// gives it back (unparented, hidden) when the data source stops answering it.
class OGStackViewDataSource
{
public:
    virtual ~OGStackViewDataSource() = default;
    virtual int numberOfViewsInStackView(OGStackView* stackView) = 0;
    virtual QWidget* stackView(OGStackView* stackView, int index) = 0;
};
