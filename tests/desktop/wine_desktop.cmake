# The Windows dialog's desktop tier (to come).
