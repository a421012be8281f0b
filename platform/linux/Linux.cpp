// Linux services.
