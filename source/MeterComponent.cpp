#include "MeterComponent.h"
