#pragma once

// The product backend's client names its error as the rest of the code knows it.
#include "core/BackendError.h"
