// Filled in by the FHOG work.
