// The Shell APIs that changed between the GNOME Shell versions this
// extension runs on, each found by looking at what the running Shell has
// rather than by its version number, so a distribution's backport does not
// fool it. extension.js takes what it needs from here; the tests hand in
// each version's shape.

// metadata.json lists exactly these.
export const SHELL_VERSIONS = ['46', '47', '48', '49', '50', '51'];

// A function that puts pixels into an St.ImageContent:
// write(content, bytes, format, width, height, stride).
// Up to GNOME 47, St.ImageContent is a Clutter.Image and set_bytes takes the
// pixels alone; from 48 on Clutter.Image is gone, St owns the class, and
// set_bytes wants the Cogl context first, which the stage's Clutter context
// gives (global.stage.context exists from 47 on).
export function pixelWriter({Clutter, stage}) {
  if (Clutter.Image) {
    return (content, bytes, format, width, height, stride) =>
      content.set_bytes(bytes, format, width, height, stride);
  }
  return (content, bytes, format, width, height, stride) =>
    content.set_bytes(stage.context.get_backend().get_cogl_context(), bytes, format, width, height, stride);
}
