/** A failure of a service command: `{error_code, message}`. */
export interface ErrorResponse {
  error_code: number;
  message: string;
}

export function isErrorResponse(value: unknown): value is ErrorResponse {
  return (
    value !== null &&
    typeof value === 'object' &&
    typeof (value as ErrorResponse).error_code === 'number' &&
    typeof (value as ErrorResponse).message === 'string'
  );
}
