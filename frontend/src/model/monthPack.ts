const MONTHS = [
  'JANUARY', 'FEBRUARY', 'MARCH', 'APRIL', 'MAY', 'JUNE', 'JULY', 'AUGUST', 'SEPTEMBER', 'OCTOBER', 'NOVEMBER', 'DECEMBER',
];

// "<MONTH> PACK" for the month of the given date.
export function monthPackLabel(date: Date = new Date()): string {
  return `${MONTHS[date.getMonth()]} PACK`;
}

export function isMonthPackLabel(name: string): boolean {
  const match = /^([A-Z]+) PACK$/.exec(name);
  return match !== null && MONTHS.includes(match[1]);
}
