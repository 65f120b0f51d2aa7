// The readable description of a ROM image (JSON) that the romkit CLI builds from.
#pragma once

#include <string>

#include "tools/romkit/image_builder.h"

namespace romkit {

/// Parses a JSON description; throws std::runtime_error (or a JSON error) when it is malformed.
ImagePlan parseDescription(const std::string& json);

}  // namespace romkit
