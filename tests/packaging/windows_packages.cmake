# The Windows packages' tests (to come).
