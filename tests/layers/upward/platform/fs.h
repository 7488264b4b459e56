// Fixture for the layering check: the platform floor reaching up.
#pragma once
#include "base/text.h"
