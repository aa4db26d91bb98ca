// Only the precompiled header that the suites share is made from this.
