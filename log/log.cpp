/*
 * Defines the global logger pointer, null until one is installed.
 */
#include "log/log.h"

ILog* g_pLog = nullptr;
