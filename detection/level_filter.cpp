// Filled in by the filter work.
