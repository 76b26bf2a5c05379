#pragma once

#include "plugin/Top.h"
