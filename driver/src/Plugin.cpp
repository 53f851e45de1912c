// The plug-in's only unit of its own: loading it registers the skill.
