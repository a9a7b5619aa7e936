// Results of tf and tf_class that are not factor counts; the work loop, the
// self-test and the status texts tell them apart from counts.
#pragma once

#define STATUS_INTERNAL_ERROR 1000000001u
#define STATUS_SIGNAL_EXIT 1000000002u
// A result line of the stage, or the checkpoint that records it, could not
// be written: korvex stops.
#define STATUS_RESULTS_FAILED 1000000003u
