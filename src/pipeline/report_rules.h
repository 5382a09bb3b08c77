#pragma once
// The rules behind the text report, free of I/O so every branch (including the Windows and macOS
// ones) runs in the tests on any host: one header per concern, gathered here.

#include "pipeline/loudness.h"
#include "pipeline/probe_json.h"
#include "pipeline/report_lines.h"
#include "pipeline/report_names.h"
#include "pipeline/report_numbers.h"
