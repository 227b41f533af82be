// A module in a folder of the page folder: served under its path, with a script's type.
export const nested = true;
