// SPDX-License-Identifier: Apache-2.0
#include "voprf.h"
