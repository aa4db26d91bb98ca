// Runs with standard input and output redirected.
