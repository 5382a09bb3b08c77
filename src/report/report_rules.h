#pragma once
// The rules behind the text report, free of I/O so every branch (including the Windows and macOS
// ones) runs in the tests on any host: one header per concern, gathered here.

#include "report/loudness.h"
#include "report/probe_json.h"
#include "report/report_lines.h"
#include "report/report_names.h"
#include "report/report_numbers.h"
