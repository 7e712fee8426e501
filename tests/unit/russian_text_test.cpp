// The interface speaks Russian throughout: nouns agree with the numbers before them, and the
// menus and texts Qt itself provides come in Russian too.

#include "russian_plural.h"
#include "support/test_support.h"
#include "theme/app_colors.h"
#include "ui/settings/settings_controls.h"
#include "ui/text_format.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace voxate {
namespace {

// The counts sit at the edges of the rule. A last digit of 1 takes the first form, 2 to 4 the
// second and the rest the third, but last two digits from 11 to 14 take the third form whatever
// the last digit is. So 21 gives "запись", while 111 ends in 11 and gives "записей".
TEST(RussianPlural, TheFormFollowsTheLastTwoDigits) {
    const RussianNoun entries{QStringLiteral("запись"), QStringLiteral("записи"),
                              QStringLiteral("записей")};
    struct Case {
        // Signed, because the sign must not change the form: -12 reads like 12. The minimum has no
        // positive counterpart in this type, so negating it before taking the remainder would
        // overflow.
        std::int64_t count;
        const char* form;
    };
    const std::vector<Case> cases = {
        {1, "запись"},
        {2, "записи"},
        {4, "записи"},
        {5, "записей"},
        {11, "записей"},
        {12, "записей"},
        {14, "записей"},
        {15, "записей"},
        {20, "записей"},
        {21, "запись"},
        {22, "записи"},
        {24, "записи"},
        {25, "записей"},
        {0, "записей"},
        {100, "записей"},
        {101, "запись"},
        {102, "записи"},
        {111, "записей"},
        {112, "записей"},
        {121, "запись"},
        {1001, "запись"},
        {1011, "записей"},
        {-1, "запись"},
        {-2, "записи"},
        {-12, "записей"},
        // ...807 and -...808: the extremes end like 7 and 8.
        {std::numeric_limits<std::int64_t>::max(), "записей"},
        {std::numeric_limits<std::int64_t>::min(), "записей"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(russianPlural(c.count, entries), QString::fromUtf8(c.form));
    }
}

// Only a total of exactly 1 drops "Все" and the number and puts the verb in the singular. With 21
// the noun is singular again, yet the sentence keeps "Все" and "будут удалены", so the noun form
// alone can't choose the sentence.
TEST(RussianPlural, TheQuestionBeforeClearingTheHistoryAgreesWithItsCount) {
    struct Case {
        std::int64_t total;
        const char* body;
    };
    const std::vector<Case> cases = {
        {1, "Запись будет удалена. Отменить это будет нельзя."},
        {2, "Все 2 записи будут удалены. Отменить это будет нельзя."},
        {3, "Все 3 записи будут удалены. Отменить это будет нельзя."},
        {5, "Все 5 записей будут удалены. Отменить это будет нельзя."},
        {11, "Все 11 записей будут удалены. Отменить это будет нельзя."},
        {21, "Все 21 запись будут удалены. Отменить это будет нельзя."},
        {250, "Все 250 записей будут удалены. Отменить это будет нельзя."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(clearHistoryQuestion(c.total), QString::fromUtf8(c.body));
    }
}

// Menus Qt builds itself: everything in them must read in Russian.
TEST(QtOwnTexts, TheStandardMenusOfTextFieldsAndScrollBarsAreRussian) {
    QLineEdit field(QStringLiteral("слово"));
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    // One Cyrillic letter anywhere is enough, so an item that also shows a Latin shortcut such as
    // Ctrl+C still passes.
    const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    // The element type is spelled out because the two addresses have different pointer types and a
    // bare braced list would not deduce.
    for (QWidget* widget : std::initializer_list<QWidget*>{&field, &bar}) {
        SCOPED_TRACE(widget->metaObject()->className());
        widget->resize(200, 200);
        const QStringList items = test::contextMenuOf(widget, {10, 10});
        // With an empty list the loop below would check nothing and pass.
        ASSERT_FALSE(items.isEmpty());
        for (const QString& item : items)
            EXPECT_TRUE(item.contains(cyrillic)) << item.toStdString();
    }
    // With a selection, copying is offered, under its Russian name.
    field.selectAll();
    // The match is on the whole item, including the mnemonic ampersand and the shortcut after the
    // tab.
    const QStringList items = test::contextMenuOf(&field);
    EXPECT_TRUE(items.contains(QStringLiteral("&Копировать\tCtrl+C")))
        << items.join("; ").toStdString();
}

TEST(QtOwnTexts, SelectableTextOffersCopyAndSelectAll) {
    SelectableText text(QStringLiteral("Папка движка"), AppText::small(), AppColors::textPrim);
    text.resize(200, 40);
    // The whole list is compared, so order and number of items count too. The asterisk stands
    // before the copy item while nothing is selected and goes once the text is.
    EXPECT_EQ(test::contextMenuOf(&text),
              QStringList({QStringLiteral("*Копировать"), QStringLiteral("Выделить всё")}));
    text.selectAll();
    EXPECT_EQ(test::contextMenuOf(&text),
              QStringList({QStringLiteral("Копировать"), QStringLiteral("Выделить всё")}));
}

} // namespace
} // namespace voxate
