// Status and Result live in platform/Status.h, at the bottom of the tree.
// This name stays so that code written before the move keeps building;
// new code includes "platform/Status.h".
#pragma once

#include "platform/Status.h"
