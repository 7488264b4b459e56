// Fixture for the layering check: one peer including another.
#pragma once
#include "filelist/lists.h"
