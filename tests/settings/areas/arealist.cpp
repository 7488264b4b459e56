// An area-list reader that switches a setting off for the rest of the run.
void open_arealist() {
  mutable_cfg().maint.autocreate_area_file = false;
}
