// The statistics' drive usage bar. No DOM: node --test imports this module directly.

// The bar for a statistics record: its width (the share in use, unrounded) and its class
// ("danger" above 90 %, "warning" above 75 %, else none); null when the drive's size is
// unknown (0), and the bar then stays as it was.
export function driveUsage(stats) {
  const total = stats.drive_total_space;
  if (!(total > 0)) return null;
  const percent = (total - stats.drive_free_space) / total * 100;
  const level = percent > 90 ? 'danger' : percent > 75 ? 'warning' : '';
  return {width: percent + '%', level};
}
