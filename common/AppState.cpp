/*
 * Storage for the process-wide start-up settings, each empty or zero at first.
 */
#include "common/AppState.h"

QString g_workingFolder;
QString g_firmwareFolder;
int g_manufacturerMode = 0;
int LanguageIndex = 0;
