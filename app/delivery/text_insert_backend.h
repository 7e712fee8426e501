#pragma once

#include "platform/text_insert.h"

#include <memory>

namespace voxate {

// The text-delivery backend of the system the application was built for.
std::unique_ptr<TextInsert> createTextInsert();

} // namespace voxate
