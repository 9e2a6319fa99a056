export type ScoreTone = "ok" | "warn" | "crit";

export function scoreTone(score: number): ScoreTone {
  if (score >= 90) return "ok";
  if (score >= 75) return "warn";
  return "crit";
}
