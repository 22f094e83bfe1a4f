namespace kwx::utilities::sql {}
