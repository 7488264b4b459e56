// The reader may write the settings.
void read() { mutable_cfg().maint.autocreate_area_file = true; }
