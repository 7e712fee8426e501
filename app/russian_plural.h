#pragma once

// Russian nouns after a number take one of three forms: "1 запись", "2 записи", "5 записей".
// Every text that puts a number before a noun picks the form here.

#include <QString>

#include <cstdint>

namespace voxate {

// The three forms of a noun, as it reads after 1, after 2 and after 5.
struct RussianNoun {
    QString one;
    QString few;
    QString many;
};

// The form of `noun` that follows `count`: "one" after 1, 21, 101 (but not 11, 111), "few"
// after 2–4, 22–24 (but not 12–14), "many" after everything else, 0 included.
const QString& russianPlural(std::int64_t count, const RussianNoun& noun);

} // namespace voxate
