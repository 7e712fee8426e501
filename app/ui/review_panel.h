#pragma once

// The panel that shows a recognised text for reading, selecting, copying and inserting by hand.

#include "platform/window_service.h"
#include "ui/soft_button.h"

#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>

class QTextEdit;

namespace voxate {

class AppState;
class StyledText;

// The recognised text in a scrolling, selectable box, under a title row that moves the window and
// above the buttons "Вставить", "Копировать" and "Ещё раз". It keeps no data: it shows `lastText`,
// `notice` and `realtime` of the state and follows every notification in place, so a selection
// or a scroll position survives notifications that do not change the text.
//
// Object names for tests: "reviewPanel", "reviewHeader" (the drag area), "reviewTitle",
// "reviewSpeed", "reviewClose", "reviewNotice", "reviewTextBox", "reviewText", "reviewFooter",
// "reviewInsert", "reviewCopy", "reviewAgain", "reviewEnterHint", "reviewEscHint". The painted
// labels carry what they show in the property "text".
class ReviewPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kRadius = 20;
    static constexpr QMargins kHeaderPadding{24, 16, 12, 12};
    static constexpr double kHeaderIconSize = 16;
    static constexpr double kHeaderGap = 12;
    static constexpr double kClosePadding = 6;
    static constexpr double kCloseRadius = 6;
    static constexpr QMargins kNoticeMargin{24, 0, 24, 12};
    static constexpr QMargins kNoticePadding{12, 10, 12, 10};
    static constexpr double kNoticeRadius = 10;
    static constexpr double kNoticeIconSize = 14;
    static constexpr double kNoticeGap = 8;
    static constexpr int kBodyMargin = 24;
    static constexpr int kBodyPadding = 16;
    static constexpr double kBodyRadius = 12;
    static constexpr QMargins kFooterPadding{24, 16, 24, 16};
    static constexpr int kFooterSpacing = 8;
    static constexpr int kHintsSpacer = 16;
    // The key hints show only when the footer's content is wider than this.
    static constexpr int kHintsMinWidth = 620;

    ReviewPanel(AppState& state, WindowService& window, QWidget* parent = nullptr);
    ~ReviewPanel() override;

    // What the text box shows for `lastText`: the text without surrounding white space, or an
    // em dash when nothing is left.
    static QString shownText(const QString& lastText);
    // The speed line for `realtime`: "быстрее речи в {n} раз" ("в 2 раза") with n rounded to a
    // whole number, halves away from zero; none when there is no figure to show or it rounds
    // below 1.
    static std::optional<QString> speedText(double realtime);
    // Whether the key hints fit beside the buttons at this width of the footer's content.
    static bool showsKeyHints(int footerContentWidth) {
        return footerContentWidth > kHintsMinWidth;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _header(WindowService& window);
    QWidget* _note();
    QWidget* _body();
    QWidget* _footer();
    // Brings every part in line with the state; parts whose content has not changed are left
    // alone.
    void _refresh();
    // The one colour not asked for at paint time: the text view's, which its layout reads from
    // the palette.
    void _restyleText();
    // "Вставить", with its action while there is a text to insert.
    SoftButton::Options _insertOptions();

    AppState& _state;
    StyledText* _speed = nullptr;
    QWidget* _notice = nullptr;
    QTextEdit* _text = nullptr;
    // The text as the text box shows it.
    QString _shown;
    SoftButton* _insert = nullptr;
    bool _insertable = false;
};

} // namespace voxate
