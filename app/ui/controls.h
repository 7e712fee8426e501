#pragma once

// General controls any screen may use: a choice that eases between its states, a hairline, and
// a layout that flows its items into rows. They read their colours from the current scheme and
// mode at each paint.

#include <QAbstractButton>
#include <QLayout>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

namespace voxate {

// One of a few choices (a rail item, a chip): chosen or not, its look easing to the new state
// over `transitionMs` when it is on screen (at once when 0). A click runs `onTap`, also on the
// chosen one.
class ChoiceButton : public QAbstractButton {
    Q_OBJECT

public:
    void setChosen(bool chosen);
    bool chosen() const { return _chosen; }

protected:
    // A radius that makes a pill of any chip.
    static constexpr double kPill = 100;

    ChoiceButton(const QString& label, bool chosen, std::function<void()> onTap, int transitionMs,
                 QWidget* parent);

    // 0 not chosen .. 1 chosen, as drawn now.
    double shownChosen() const;

private:
    bool _chosen;
    std::function<void()> _onTap;
    QVariantAnimation _transition;
};

// A hairline in the divider colour, horizontal unless told otherwise.
class Hairline final : public QWidget {
    Q_OBJECT

public:
    explicit Hairline(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Lays its items out in rows, left to right, starting a new row when the width runs out.
class FlowLayout final : public QLayout {
public:
    FlowLayout(int spacingX, int spacingY, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures when `place` is false); returns the height used.
    int _layOut(const QRect& rect, bool place) const;

    std::vector<QLayoutItem*> _items;
    int _spacingX;
    int _spacingY;
};

} // namespace voxate
