#include "ui/settings/settings_common.h"

#include "theme/app_colors.h"
#include "ui/layouts.h"
#include "ui/settings/settings_controls.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace voxate {

// --- section heading ---------------------------------------------------------------------------

QWidget* sectionHeading(const QString& title, const std::optional<QString>& subtitle,
                        QWidget* parent) {
    auto* heading = new QWidget(parent);
    heading->setObjectName(QStringLiteral("sectionHeading"));
    auto* column = tight<QVBoxLayout>(heading);
    auto* titleText = new StyledText(title, AppText::h1(), AppColors::textPrim);
    titleText->setObjectName(QStringLiteral("headingTitle"));
    column->addWidget(titleText);
    if (subtitle) {
        column->addSpacing(4);
        auto* subtitleText = new StyledText(*subtitle, AppText::small(), AppColors::textMut);
        subtitleText->setObjectName(QStringLiteral("headingSubtitle"));
        column->addWidget(subtitleText);
    }
    return heading;
}

// --- confirmation dialog -----------------------------------------------------------------------

namespace {

constexpr double kDialogRadius = 16;
constexpr int kDialogWidth = 420;
constexpr int kDialogPadding = 24;
constexpr double kBarrierRadius = 16;

// Where the answer goes: the awaiting confirmation holds it, the dialog only points at it, so
// that either may go first.
class ConfirmWaiter final : public QObject {
    Q_OBJECT

signals:
    void answered(int answer);
};

// The dialog's box: the scheme's surface, rounded, with a hairline edge. A click on it is not
// a click outside.
class ConfirmBox final : public QWidget {
public:
    explicit ConfirmBox(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("confirmDialog"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kDialogRadius,
                           kDialogRadius);
        painter.fillPath(box, QColor(AppScheme::now().surface()));
        painter.strokePath(box, QPen(QColor(AppColors::glassBorder()), 1));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// The barrier over the whole window with the dialog in its middle. It answers exactly once:
// with the button clicked, "no" for Esc wherever the focus is inside the dialog, no answer for a
// click on the barrier, and no answer when it goes away unanswered (its window or the widget it
// was shown for is destroyed). Tab goes round the dialog; Enter and Space press the button that
// shows the focus ring.
class ConfirmBarrier final : public QWidget {
public:
    ConfirmBarrier(QWidget* over, ConfirmWaiter* waiter, const QString& title, const QString& body,
                   const QString& confirmText)
        : QWidget(over->window())
        , _waiter(waiter) {
        setObjectName(QStringLiteral("confirmBarrier"));
        setFocusPolicy(Qt::StrongFocus);

        _box = new ConfirmBox(this);
        auto* column = new QVBoxLayout(_box);
        column->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, kDialogPadding);
        column->setSpacing(0);
        auto* titleText = new StyledText(title, AppText::h2(), AppColors::textPrim);
        titleText->setObjectName(QStringLiteral("confirmTitle"));
        column->addWidget(titleText);
        column->addSpacing(12);
        auto* bodyText = new StyledText(body, AppText::body(), AppColors::textSec);
        bodyText->setObjectName(QStringLiteral("confirmBody"));
        column->addWidget(bodyText);
        column->addSpacing(24);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        auto* cancel = new SoftButton(
            {.text = QStringLiteral("Отмена"), .onTap = [this] { _finish(ConfirmAnswer::no); }});
        cancel->setObjectName(QStringLiteral("confirmCancel"));
        auto* yes = new SoftButton({.text = confirmText,
                                    .onTap = [this] { _finish(ConfirmAnswer::yes); },
                                    .danger = true});
        yes->setObjectName(QStringLiteral("confirmYes"));
        buttons->addWidget(cancel);
        buttons->addWidget(yes);
        _focusChain = {this, cancel, yes};
        column->addLayout(buttons);

        // The widget it asks for goes (its page is replaced): nobody is left to act on a yes.
        connect(over, &QObject::destroyed, this, [this] { _finish(ConfirmAnswer::none); });
        parentWidget()->installEventFilter(this);
        _place();
        show();
        raise();
        _focusBefore = QApplication::focusWidget();
        setFocus(Qt::OtherFocusReason);
    }

    ~ConfirmBarrier() override {
        if (!_answered)
            _answer(ConfirmAnswer::none);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            _place();
        return QWidget::eventFilter(watched, event);
    }

    bool event(QEvent* event) override {
        // Esc closes the dialog, not the window behind it; the buttons pass it on to here.
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            _finish(ConfirmAnswer::no);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() == Qt::LeftButton)
            _finish(ConfirmAnswer::none);
    }

    // Tab goes round the dialog's own buttons, never to the page behind it.
    bool focusNextPrevChild(bool next) override {
        const qsizetype count = _focusChain.size();
        qsizetype at = _focusChain.indexOf(QApplication::focusWidget());
        at = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
        _focusChain[at]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The page's own rounded shape, so that the window's transparent corners stay clear.
        QPainterPath scrim;
        scrim.addRoundedRect(QRectF(rect()), kBarrierRadius, kBarrierRadius);
        painter.fillPath(scrim, QColor(AppColors::shadow()));
    }

private:
    void _place() {
        const QRect area = parentWidget()->rect();
        setGeometry(area);
        const int width = std::min(kDialogWidth, std::max(area.width() - 48, 200));
        const int height = _box->layout()->hasHeightForWidth()
                               ? _box->layout()->totalHeightForWidth(width)
                               : _box->sizeHint().height();
        _box->setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    }

    void _finish(ConfirmAnswer answer) {
        if (_answered)
            return;
        _answer(answer);
        hide();
        if (_focusBefore)
            _focusBefore->setFocus(Qt::OtherFocusReason);
        deleteLater();
    }

    void _answer(ConfirmAnswer answer) {
        _answered = true;
        // The awaiting side resumes in a later turn of the event loop, after this dialog is done.
        if (_waiter)
            emit _waiter->answered(static_cast<int>(answer));
    }

    QPointer<ConfirmWaiter> _waiter;
    ConfirmBox* _box = nullptr;
    QList<QWidget*> _focusChain;
    QPointer<QWidget> _focusBefore;
    bool _answered = false;
};

} // namespace

QCoro::Task<ConfirmAnswer> confirm(QWidget* over, QString title, QString body,
                                   QString confirmText) {
    if (!over || !over->window())
        co_return ConfirmAnswer::none;
    ConfirmWaiter waiter;
    new ConfirmBarrier(over, &waiter, title, body, confirmText);
    const int answer = co_await qCoro(&waiter, &ConfirmWaiter::answered);
    co_return static_cast<ConfirmAnswer>(answer);
}

} // namespace voxate

#include "settings_common.moc"
